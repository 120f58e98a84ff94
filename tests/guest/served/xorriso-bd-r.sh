# xorriso -dev on a served bd-r: two sessions, then korvath-cli appends.
xorriso_round bd-r
