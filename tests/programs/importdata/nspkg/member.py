FROM = 'namespace package'
