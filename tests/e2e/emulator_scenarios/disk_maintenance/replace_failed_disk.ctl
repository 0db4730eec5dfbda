disk 0 4 fail
disk 0 5 pull
