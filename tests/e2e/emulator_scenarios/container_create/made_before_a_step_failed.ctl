force-reply 0 ct 131 12 1
host-tool-fail sdiadd 3 1
force-reply 0 ct 61 12 1
force-reply 0 ct 131 12 1 4
