# wodim on a served CD-R, track at once, a session another may follow; then
# korvath-cli appends. (wodim -sao sends a cue sheet of data form FFh, which
# MMC does not define and drives refuse: "CUE sheet not accepted".)
wodim_round tao
