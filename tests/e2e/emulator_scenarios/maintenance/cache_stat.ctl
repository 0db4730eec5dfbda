step-clock 10000
