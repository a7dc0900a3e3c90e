# Writes the Debian copyright file, in the machine-readable format, from the
# LICENSE at the top of the source tree, so that the licence is kept once.
#
#   cmake -DLICENSE=path -DOUTPUT=path -DCONTACT="Name <address>" -P debian-copyright.cmake
file(READ "${LICENSE}" text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${text}")
if(NOT notice)
  message(FATAL_ERROR "${LICENSE} has no line \"Copyright (c) ...\"")
endif()
set(holder "${CMAKE_MATCH_1}")
# The terms: everything after the copyright line.
string(FIND "${text}" "${notice}" at)
string(LENGTH "${notice}" notice_length)
math(EXPR at "${at} + ${notice_length}")
string(SUBSTRING "${text}" ${at} -1 terms)
string(STRIP "${terms}" terms)
if(NOT terms MATCHES "^Permission is hereby granted, free of charge")
  message(FATAL_ERROR "${LICENSE} does not hold the MIT (Expat) terms")
endif()
# A licence text in the format: each line indented by one space, an empty
# line written as " .".
string(REPLACE "\n" "\n " terms " ${terms}")
string(REPLACE "\n \n" "\n .\n" terms "${terms}")
file(WRITE "${OUTPUT}"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: drovane\n"
     "Upstream-Contact: ${CONTACT}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     "${terms}\n")
