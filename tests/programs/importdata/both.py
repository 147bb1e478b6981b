KIND = 'file beside a bare directory'
