LEVEL = 'sub'
