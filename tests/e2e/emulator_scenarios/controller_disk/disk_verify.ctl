disk 0 2 fail
disk 0 3 pull
