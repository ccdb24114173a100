# Warnings are errors on our own code only: library headers come in as
# system headers and are not judged.
function(panel_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wcast-align -Wformat=2 -Wundef -Werror)
endfunction()

# Tests and host tools: the same rule, without the conversion checks that
# matter for the box's code and only add casts to test tables.
function(panel_test_warnings target)
    # Designated initializers leave the other fields to their defaults on
    # purpose; GCC 12 warns about that.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
endfunction()
