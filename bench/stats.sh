# Sourced by the benchmark scripts.
# Prints the median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Compares two programs that bench/pipeline.sh timed on one tree ($work/times-*):
# prints "$label: A s, B s: xR of the medians, xR per round; CPU A s against B s"
# for program $2 against program $3, the ratio per round being the median of
# the ratios within each round (the steadiest on a loaded machine).
compare_programs() {
    local label=$1 a=$2 b=$3
    local wallA wallB perRound cpuA cpuB
    wallA=$(awk '{ print $1 }' "$work/times-$a" | median)
    wallB=$(awk '{ print $1 }' "$work/times-$b" | median)
    perRound=$(paste -d' ' "$work/times-$a" "$work/times-$b" | awk '{ print $1 / $4 }' | median)
    cpuA=$(awk '{ print $2 }' "$work/times-$a" | median)
    cpuB=$(awk '{ print $2 }' "$work/times-$b" | median)
    printf '%s: %.3f s against %.3f s: x%.3f of the medians, x%.3f per round; CPU %.2f s against %.2f s\n' \
        "$label" "$wallA" "$wallB" "$(awk -v x="$wallA" -v y="$wallB" 'BEGIN { print x / y }')" \
        "$perRound" "$cpuA" "$cpuB"
}
