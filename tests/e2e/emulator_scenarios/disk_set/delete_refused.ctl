host-disk 0 1 open
