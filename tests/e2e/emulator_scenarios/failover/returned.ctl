disk 0 1 fail
step-clock 5000
disk 0 1 insert
