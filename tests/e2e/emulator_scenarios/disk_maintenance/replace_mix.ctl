host-disk 0 3 open
