disk 0 1 fail
disk 0 2 pull
