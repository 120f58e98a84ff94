# korvath-cli through the kernel on a served bd-re: formatted on the first burn,
# appended twice (verified), Ctrl-C in a recording, erased and burned again.
korvath_round bd-re
