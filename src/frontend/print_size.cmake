# Prints the size of FILE in bytes, so every build shows what the stub weighs.
file(SIZE "${FILE}" bytes)
message(STATUS "${NAME}: ${bytes} bytes")
