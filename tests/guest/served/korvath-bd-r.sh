# korvath-cli through the kernel on a served bd-r: burn, append twice (verified),
# Ctrl-C in a recording; a BD-R takes no erase.
korvath_round bd-r
