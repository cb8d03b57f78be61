#!/bin/sh
# Runs when the scheduler mounts a form on a printer; PRINTER and FORM_NAME
# name them. The site may load the form's settings here; by default nothing
# is done.
exit 0
