disk 0 1 fail
disk 0 5 fail
