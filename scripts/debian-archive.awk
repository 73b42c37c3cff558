# Prints "URI<TAB>SIGNED-BY" of the first enabled binary source that carries
# the suite `codename` with component main, from deb822 (.sources) and
# one-line (.list) files alike.
function flush() {
  if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " codename " ") && (" " comps " ") ~ / main / && enabled != "no" && uri != "" && !found) {
    print uri "\t" signed; found = 1
  }
  types = suites = comps = uri = signed = enabled = ""
}
FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
deb822 && /^[ \t]*$/ { flush(); next }
deb822 && /^#/ { next }
deb822 {
  key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, ""); val = $0
  if (key == "types") types = val
  else if (key == "uris") { split(val, u, " "); uri = u[1] }
  else if (key == "suites") suites = val
  else if (key == "components") comps = val
  else if (key == "signed-by") signed = val
  else if (key == "enabled") enabled = tolower(val)
  next
}
!deb822 && $1 == "deb" {
  i = 2; opts = ""
  if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
  s = ""; if (match(opts, /signed-by=[^] ]+/)) s = substr(opts, RSTART + 10, RLENGTH - 10)
  c = ""; for (j = i + 2; j <= NF; j++) c = c " " $j
  if ($(i + 1) == codename && (c " ") ~ / main / && !found) { print $i "\t" s; found = 1 }
}
END { flush() }
