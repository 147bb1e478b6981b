import circular_b
A = 'a sees ' + circular_b.B
