#!/bin/sh
# Runs when a network back-end cannot reach its printer or remote spooler.
# ERRNO holds the error number and LPD_ERROR_NUMBER a short code of the step
# that failed. The site may alert someone here; by default nothing is done.
exit 0
