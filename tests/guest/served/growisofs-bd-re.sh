# growisofs -Z then -M on a served bd-re (growisofs formats it first), then
# korvath-cli appends.
growisofs_round bd-re
