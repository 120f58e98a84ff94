# korvath-cli through the kernel on a served dvd-ram: burn, append twice (verified),
# Ctrl-C in a recording, erase where the medium has one.
korvath_round dvd-ram
