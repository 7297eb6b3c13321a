# Writes OUTPUT: the platform file PLATFORM as a peisim fuzzer input, after
# the first byte (2) that makes the fuzzer read the rest as a platform file.
file(READ ${PLATFORM} text)
string(ASCII 2 mode)
file(WRITE ${OUTPUT} "${mode}${text}")
