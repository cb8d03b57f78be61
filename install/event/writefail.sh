#!/bin/sh
# Runs when a back-end cannot write to its printer or the printer took no
# data within the attention span. ERRNO holds the error number (0 for a
# device that stopped taking data). The site may alert someone here; by
# default nothing is done.
exit 0
