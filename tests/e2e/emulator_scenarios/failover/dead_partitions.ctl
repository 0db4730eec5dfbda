disk 0 5 fail
