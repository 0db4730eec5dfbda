disk 0 7 fail
force-reply 0 ct 41 12 1 6
force-reply 0 ct 42 12 1 7
