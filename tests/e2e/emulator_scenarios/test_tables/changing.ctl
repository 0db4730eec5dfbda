config-change 0 every 1
