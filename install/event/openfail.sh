#!/bin/sh
# Runs when a printer's output cannot be opened. zelprint exports PRINTER,
# RID, USER, TITLE, HOST, HANDLE and ERRNO. The site may alert someone here;
# by default nothing is done.
exit 0
