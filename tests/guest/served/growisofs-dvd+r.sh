# growisofs -Z then -M on a served dvd+r, then korvath-cli appends.
growisofs_round dvd+r
