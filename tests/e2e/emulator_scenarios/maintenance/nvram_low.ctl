battery 0 low
