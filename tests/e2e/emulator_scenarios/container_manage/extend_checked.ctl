force-reply 0 ct 44 12 1 3
