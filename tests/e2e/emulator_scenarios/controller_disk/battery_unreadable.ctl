force-reply 0 fib 300 1
