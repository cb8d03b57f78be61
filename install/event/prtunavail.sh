#!/bin/sh
# Runs when a new request names a destination that is neither a class nor an
# enabled printer; PRINTER and REQUEST_ID name them. The request is queued
# all the same. The site may alert someone here; by default nothing is done.
exit 0
