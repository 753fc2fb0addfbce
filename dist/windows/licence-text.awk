# Prints the text of the licence named `name` from a Debian machine-readable copyright file:
# the first "License: NAME" stanza that holds the text, unindented, "." lines made empty.
# Usage: awk -v name=NAME -f licence-text.awk COPYRIGHT
$0 == "License: " name { inside = 1; text = ""; next }
inside && /^ / {
  line = substr($0, 2)
  if (line == ".") line = ""
  text = text line "\n"
  next
}
inside {
  inside = 0
  if (text != "") { printf "%s", text; found = 1; exit }
}
END { if (!found && text != "") printf "%s", text }
