# xorriso -dev on a served cd-r: two sessions, then korvath-cli appends.
xorriso_round cd-r
