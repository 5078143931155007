# Sources of the provider calls (advapi32) and the key store.
