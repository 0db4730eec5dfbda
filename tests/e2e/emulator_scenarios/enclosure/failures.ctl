enclosure 0 0 fan 1 failed
enclosure 0 0 power 0 failed
enclosure 0 0 temperature 1 130
disk 0 2 pull
disk 0 1 fail
