# xorriso -dev on a served dvd+rw: two sessions, then korvath-cli appends.
xorriso_round dvd+rw
