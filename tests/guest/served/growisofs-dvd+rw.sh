# growisofs -Z then -M on a served dvd+rw, then korvath-cli appends.
growisofs_round dvd+rw
