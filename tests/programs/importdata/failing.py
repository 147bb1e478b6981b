print('running failing')
raise ValueError('failed on purpose')
