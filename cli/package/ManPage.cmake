# The manual page tessarin-cli(1), made by help2man from the program's --help-all and compressed
# as Debian wants it. help2man makes sections of its own only for a few headings; the command
# list and the exit codes become the sections a manual page reader looks for.
#
#   cmake -DPROGRAM=path/to/tessarin-cli -DOUTPUT=path/to/tessarin-cli.1.gz -P ManPage.cmake
execute_process(
    COMMAND help2man --no-info --section 1 --help-option=--help-all --version-option=--version
            "--name=find, re-address and upgrade network video devices on the LAN" ${PROGRAM}
    OUTPUT_VARIABLE page
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
string(REPLACE ".PP\nCommands:\n" ".SH COMMANDS\n" page "${page}")
string(REPLACE ".SS \"Exit codes:\"\n" ".SH \"EXIT STATUS\"\n" page "${page}")
string(REGEX REPLACE "\n\\.SS \"([a-z]+):\"\n" "\n.SS \\1\n" page "${page}")
string(REGEX REPLACE "\\.gz$" "" plain ${OUTPUT})
file(WRITE ${plain} "${page}")
execute_process(COMMAND gzip -9nf ${plain} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${plain}")
endif()
