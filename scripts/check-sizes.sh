#!/bin/sh
# Refuses a .cc file over 500 lines and a function over 80 lines, in src/,
# tests/, fuzz/ and bench/, so that each file and each function can be read
# in one sitting. The few that hold a table or a text, which reads best
# whole, are listed below with the reason; an entry that no longer needs
# its place fails the check too, so that the list stays true.
#   scripts/check-sizes.sh [source root]
#
# A function's lines are counted as clang-tidy's readability-function-size
# counts them: from the line of the opening brace of its body to the line
# of the closing one. A lambda or a local class counts in the function
# that holds it; a table at namespace scope belongs to no function. The
# scan reads the text itself (comments, strings, raw strings and the
# preprocessor's lines left out), so it needs no build and sees the Windows
# sources too.
set -eu
root="${1:-$(dirname "$0")/..}"
cd "$root"

max_file_lines=500
max_function_lines=80

# What may stay longer, and why: "file|function|why" ("-" for the file
# itself). A function is named as the scan names it: a test by its macro
# and arguments, any other by its qualified name.
exempt() {
  cat <<'EOF'
src/run/help_text.cc|HelpText|the text of --help, a line of code a line of text
src/job/fast_sheet_test.cc|TEST(FastSheet, ReadsWhatTheProbeTells)|a table of FFmpeg's probe reports and what is read of each
src/job/fast_sheet_plan_test.cc|TEST(FastSheet, PicksTheFramesTheSheetCommandTakes)|a table of packet listings and the plan each gives
src/job/fast_sheet_plan_test.cc|TEST(FastSheet, SeeksToTheKeyFrameATileFallsOn)|a table of packet listings with key frames on the tiles and the plan each gives
src/run/long_options_test.cc|TEST(LongOptionValues, AValueOutsideItsRangeIsRefusedWithTheRange)|a table of each long option's values, read or refused and why
tests/e2e/fast_sheet_movie_test.cc|TEST(FastKeyFrameTiles, TheSheetOfTheSheetCommand)|a table of the encodings whose key frames fall on the tiles
src/job/ffmpeg_text_test.cc|TEST(ReadStreamFacts, ReadsFFmpegsOwnStreamLinesNeverATagsValue)|a table of FFmpeg's reports with hostile tags and the facts read of each
tests/e2e/key_frames_test.cc|TEST(KeyFrames, EveryTileWithinHalfAStepAndTheExactOnesCounted)|a table of movies' key frames and the tiles each sheet shows
tests/e2e/options_test.cc|TEST(Options, OutputReplacesOnlyWhatItMay)|a table of what -o names, each case with the lines that make it
tests/e2e/terminal_test.cc|TEST(Terminal, EveryFatalEndSaysWhyOnStandardError)|a table of the fatal ends and the text each writes
src/job/process_movie_test.cc|TEST(ProcessMovie, EveryFatalEndLogsItsLineAndTheBannerAndStops)|a table of the movie job's fatal ends, each with its log lines, status and reason
# Not split yet, the work under way; each entry goes when its file or
# function is within the limits (the check then says so).
EOF
}

files=$(find src tests fuzz bench -type f \( -name '*.cc' -o -name '*.h' \) |
  LC_ALL=C sort)

# Prints "file|function|lines|line" for each function over the limit and
# "file|-|lines|1" for a .cc file over it.
scan() {
  awk -v max_fn="$max_function_lines" -v max_file="$max_file_lines" -v q="'" '
function reset_file() {
  depth = 0; fn_depth = 0; head = ""; paren = 0
  comment = 0; raw = ""; directive = 0; pp = 0
}
function scanning() {
  return depth == 0 || kind[depth] == "n" || kind[depth] == "c"
}
# The name of the function whose head this is.
function name_of(h,    i, c, angle, before, args, open, shut, n) {
  angle = 0
  for (i = 1; i <= length(h); i++) {
    c = substr(h, i, 1)
    if (c == "<") angle++
    else if (c == ">" && substr(h, i - 1, 1) != "-" && angle > 0) angle--
    else if (c == "(" && angle == 0) break
  }
  before = substr(h, 1, i - 1)
  sub(/[ ]+$/, "", before)
  if (!match(before, /[A-Za-z_~][A-Za-z0-9_:~]*$/)) return "(lambda)"
  n = substr(before, RSTART)
  if (n ~ /^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)$/) {
    open = 0
    for (shut = i; shut <= length(h); shut++) {
      c = substr(h, shut, 1)
      if (c == "(") open++
      else if (c == ")" && --open == 0) break
    }
    args = substr(h, i, shut - i + 1)
    gsub(/[ ]+/, " ", args)
    gsub(/\( /, "(", args)
    gsub(/ \)/, ")", args)
    n = n args
  }
  return n
}
# What an opening brace at namespace or class scope opens: "f" a function,
# "n" a namespace, "c" a class, "o" anything else (a table, an initializer).
function classify(h,    t, prev) {
  if (paren > 0) return "o"
  t = h
  sub(/[ ]+$/, "", t)
  # A trailing return type, and what may follow the parameters.
  if (t ~ /\)[ ]*->[^(){};]*$/) sub(/->[^(){};]*$/, "", t)
  do {
    prev = t
    sub(/[ ]+$/, "", t)
    sub(/(^|[^A-Za-z0-9_])(const|override|final|noexcept|mutable|volatile|try)$/, "", t)
    sub(/&&?$/, "", t)
    sub(/noexcept[ ]*\([^()]*\)$/, "", t)
  } while (t != prev)
  sub(/[ ]+$/, "", t)
  if (t ~ /\)$/) return "f"
  # A constructor whose initializer list ends with a brace.
  if (t ~ /\)[ ]*:[ ]*[A-Za-z_]/ && t ~ /\}$/) return "f"
  if (t ~ /(^|[^A-Za-z0-9_])namespace([^A-Za-z0-9_]|$)/) return "n"
  if (t ~ /(^|[^A-Za-z0-9_])extern[ ]*""$/) return "n"
  if (t ~ /(^|[^A-Za-z0-9_])(class|struct|union|enum)([^A-Za-z0-9_]|$)/) return "c"
  return "o"
}
function open_brace(    k) {
  if (scanning()) {
    k = classify(head)
    if (k == "f" && fn_depth == 0) {
      fn_depth = depth + 1; fn_line = FNR; fn_name = name_of(head)
    }
  } else {
    k = "i"
  }
  kind[++depth] = k
  # What follows a brace of a table or an initializer still belongs to the
  # head it stands in, as a_{1} in the initializers of a constructor.
  if (k != "o") head = ""
}
function close_brace(    k) {
  if (depth == 0) return
  k = kind[depth]
  if (fn_depth == depth) {
    if (FNR - fn_line > max_fn)
      print FILENAME "|" fn_name "|" (FNR - fn_line) "|" fn_line
    fn_depth = 0
  }
  depth--
  if (!scanning()) return
  if (k == "o") head = head "{}"
  else head = ""
}
function code(c) {
  if (c == "{") { open_brace(); return }
  if (c == "}") { close_brace(); return }
  if (!scanning()) return
  if (c == "(") paren++
  else if (c == ")" && paren > 0) paren--
  else if (c == ";" && paren == 0) { head = ""; return }
  if (length(head) < 2000) head = head c
}
# A line of the preprocessor: a conditional keeps the depth its first
# branch started at, so that each branch is read from the same place.
function preprocessor(line,    word) {
  word = line
  sub(/^[ \t]*#[ \t]*/, "", word)
  sub(/[^A-Za-z].*$/, "", word)
  if (word ~ /^if/) { saved[++pp] = depth }
  else if ((word == "else" || word ~ /^elif/) && pp > 0) {
    while (depth > saved[pp]) {
      if (fn_depth == depth) fn_depth = 0
      depth--
    }
    head = ""
  } else if (word == "endif" && pp > 0) pp--
}
FNR == 1 {
  if (NR > 1) finish_file()
  reset_file()
}
function finish_file() {
  if (last_file ~ /\.cc$/ && last_lines > max_file)
    print last_file "|-|" last_lines "|1"
}
{
  last_file = FILENAME; last_lines = FNR
  line = $0
  if (directive) {
    directive = (line ~ /\\$/)
    next
  }
  if (!comment && raw == "" && line ~ /^[ \t]*#/) {
    preprocessor(line)
    directive = (line ~ /\\$/)
    next
  }
  n = length(line)
  for (i = 1; i <= n; i++) {
    c = substr(line, i, 1)
    if (comment) {
      if (c == "*" && substr(line, i + 1, 1) == "/") { comment = 0; i++ }
      continue
    }
    if (raw != "") {
      end = index(substr(line, i), raw)
      if (end == 0) { i = n; continue }
      i += end + length(raw) - 2
      raw = ""
      code("\""); code("\"")
      continue
    }
    if (c == "/" && substr(line, i + 1, 1) == "/") break
    if (c == "/" && substr(line, i + 1, 1) == "*") { comment = 1; i++; continue }
    if (c == "\"") {
      # A raw string: R"delim( ... )delim", with or without a prefix.
      if (i > 1 && substr(line, i - 1, 1) == "R" &&
          (i == 2 || substr(line, i - 2, 1) !~ /[A-Za-z0-9_]/ ||
           substr(line, 1, i - 1) ~ /(^|[^A-Za-z0-9_])(u8|u|U|L)R$/)) {
        open = index(substr(line, i + 1), "(")
        raw = ")" substr(line, i + 1, open - 1) "\""
        i += open
        end = index(substr(line, i + 1), raw)
        if (end > 0) {
          i += end + length(raw) - 1
          raw = ""
          code("\""); code("\"")
        } else {
          i = n
        }
        continue
      }
      for (j = i + 1; j <= n; j++) {
        d = substr(line, j, 1)
        if (d == "\\") { j++; continue }
        if (d == "\"") break
      }
      i = j
      code("\""); code("\"")
      continue
    }
    if (c == q) {
      # A digit separator (as in 1 000 000) is no character literal.
      if (i > 1 && substr(line, i - 1, 1) ~ /[0-9A-Fa-f]/ &&
          substr(line, 1, i - 1) ~ ("(^|[^A-Za-z0-9_])[0-9][0-9A-Fa-fxX" q ".]*$"))
        continue
      for (j = i + 1; j <= n; j++) {
        d = substr(line, j, 1)
        if (d == "\\") { j++; continue }
        if (d == q) break
      }
      i = j
      code(q); code(q)
      continue
    }
    code(c)
  }
  code(" ")
}
END { if (NR > 0) finish_file() }
' "$@"
}

# shellcheck disable=SC2086
findings=$(scan $files)
status=0
report=$(
  {
    exempt | sed '/^#/d; s/^/E|/'
    echo "$findings" | sed '/^$/d; s/^/F|/'
  } | awk -F'|' '
    $1 == "E" { why[$2 "|" $3] = $4; used[$2 "|" $3] = 0; next }
    {
      key = $2 "|" $3
      if (key in why) { used[key] = 1; next }
      if ($3 == "-") print $2 ": " $4 " lines, over " '"$max_file_lines"'
      else print $2 ":" $5 ": " $3 " is " $4 " lines, over " '"$max_function_lines"'
      bad = 1
    }
    END {
      for (key in used) if (!used[key]) {
        split(key, part, "|")
        if (part[2] == "-") what = "the file"
        else what = part[2]
        print part[1] ": " what " is listed as exempt but is within the limits (or gone): drop the entry"
        bad = 1
      }
      exit bad
    }') || status=1
if [ -n "$report" ]; then
  echo "$report" >&2
fi
if [ "$status" -eq 0 ]; then
  echo "sizes: every .cc file within $max_file_lines lines, every function within $max_function_lines"
fi
exit "$status"
