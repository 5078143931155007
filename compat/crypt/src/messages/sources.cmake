# Sources of the message and certificate calls (crypt32).
