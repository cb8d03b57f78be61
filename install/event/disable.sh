#!/bin/sh
# Runs when the scheduler disables a printer; PRINTER names it. The site may
# alert someone here; by default nothing is done.
exit 0
