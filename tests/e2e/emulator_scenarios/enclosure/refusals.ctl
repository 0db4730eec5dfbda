enclosure 0 0 fan 1 failed
force-reply 0 enclosure 329856 17
force-reply 0 enclosure 397441 23
