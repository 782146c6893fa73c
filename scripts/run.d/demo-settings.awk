# The demo tester's settings file, given as input, with COM 1 mapped to the simulator's link and
# chosen: awk -v link=PATH -f demo-settings.awk FILE. The [Ports] of an earlier demo go, and so
# does the port chosen then (a COM 2 mapped in Ports... would be chosen again, and not there);
# everything else stays as it was. Sections and keys are matched as the tester matches them:
# without regard to case, blanks around them allowed.
function section(line) {
    line = tolower(line)
    sub(/^[ \t]*\[[ \t]*/, "", line)
    sub(/[ \t]*\].*$/, "", line)
    return line
}
/^[ \t]*\[/ {
    current = section($0)
    if (current == "ports")
        next
    print
    if (current == "setup" && !chosen) {
        print "Port=0"
        chosen = 1
    }
    next
}
current == "ports" { next }
current == "setup" && tolower($0) ~ /^[ \t]*port[ \t]*=/ { next }
{ print }
END {
    if (!chosen)
        printf "[Setup]\nPort=0\n"
    printf "[Ports]\nCOM1=%s\n", link
}
