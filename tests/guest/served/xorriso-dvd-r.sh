# xorriso -dev on a served dvd-r: two sessions, then korvath-cli appends.
xorriso_round dvd-r
