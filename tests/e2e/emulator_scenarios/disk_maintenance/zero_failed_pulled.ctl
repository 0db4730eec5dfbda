disk 0 6 fail
disk 0 7 pull
