#!/usr/bin/env bash
# Checks the tracked text files for trailing blanks, CR line ends, a missing
# final newline and two blank lines in a row; prints FILE:LINE: what for each
# finding and exits with 1 if there is one. Run from anywhere in a checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

# Fixtures that hold such bytes on purpose: CR line ends, the c2n layout's
# blank after every member, covers with tabs and blank lines, edge lists as
# people write them, fuzz inputs.
exempt='^(tests/data/road_crlf\.txt|tests/expected/.*\.c2n|tests/data/compare-vectors/.*|tests/data/messy/.*|fuzz/corpus/.*)$'

found=0
while IFS= read -r -d '' file; do
  [[ $file =~ $exempt ]] && continue
  [ -f "$file" ] && [ -s "$file" ] || continue
  grep -Iq . "$file" || continue  # binary
  # A Markdown code block shows output byte for byte, trailing blanks and
  # all; Python sets its top-level definitions apart by two blank lines.
  awk -v file="$file" -v markdown="$([[ $file == *.md ]] && echo 1)" -v python="$([[ $file == *.py ]] && echo 1)" '
    markdown && /^```/ { in_code = !in_code }
    /\r$/ { print file ":" FNR ": CR line end"; bad = 1 }
    /[ \t]\r?$/ && !in_code { print file ":" FNR ": trailing blank"; bad = 1 }
    /^\r?$/ { if (blank && !python) { print file ":" FNR ": second blank line in a row"; bad = 1 } blank = 1; next }
    { blank = 0 }
    END { exit bad }' "$file" || found=1
  if [ -n "$(tail -c 1 "$file")" ]; then
    echo "$file: no newline at the end"
    found=1
  fi
done < <(git ls-files -z)
exit $found
