# korvath-cli through the kernel on a served cd-r: burn, append twice (verified),
# Ctrl-C in a recording, erase where the medium has one.
korvath_round cd-r
