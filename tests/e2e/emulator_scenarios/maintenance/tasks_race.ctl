force-reply 0 aif 103 5 4
