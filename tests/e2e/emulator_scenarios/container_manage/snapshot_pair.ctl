host-disk 0 5 open
force-reply 0 ct 21 0 1
