# Plot of the accuracy sweep: gnuplot -e "csv='FILE'; out='OUT.svg'" bench/accuracy.gp
# Columns: kbps,len,fifo,ratio,p50_ms,p99_ms,max_ms (bench_sim accuracy --csv).
if (!exists("csv")) csv = 'accuracy.csv'
if (!exists("out")) out = 'accuracy.svg'
set terminal svg size 900,700 dynamic font "sans,11" background rgb "white"
set output out
set datafile separator ","
set multiplot layout 2,1 title "Backlogged queue, offered 1.25 x the configured rate"
set logscale x 10
set format x "10^{%L}"
set xlabel "configured rate (kbps)"
set grid
set key outside right
set ylabel "delivered / configured"
set yrange [0.998:1.002]
set ytics 0.0005
set format y "%.4f"
plot for [s in "64 512 1500"] csv skip 1 using 1:((int(column(2)) == int(s) && column(3) == 256) ? column(4) : 1/0) \
       with linespoints pt 7 title s." B", \
     csv skip 1 using 1:(column(3) != 256 ? column(4) : 1/0) with points pt 6 ps 2 title "64 B, q\\_max\\_len raised"
unset yrange
set ytics auto
set logscale y 10
set format y "10^{%L}"
set ylabel "delay, ms (p50 solid, p99 dashed)"
plot for [s in "64 512 1500"] csv skip 1 using 1:((int(column(2)) == int(s) && column(3) == 256) ? column(5) : 1/0) \
       with linespoints pt 7 title s." B p50", \
     for [s in "64 512 1500"] csv skip 1 using 1:((int(column(2)) == int(s) && column(3) == 256) ? column(6) : 1/0) \
       with linespoints dt 2 pt 6 title s." B p99"
unset multiplot
