force-word 0 ct 178 540 40 0
