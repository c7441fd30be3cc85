# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the assembled issue (run by `cmake --install`, with zm_issue_dir,
# zm_share_dir, zm_program_dir and zm_strip set). The issue directory in
# share/ is complete and read-only: its files, and for each built program a
# link to it in the directory of programs (libexec/), since compiled
# programs do not belong in share/. Shell scripts are files of the issue.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GLOB entries LIST_DIRECTORIES false "${zm_issue_dir}/*")
list(SORT entries)
set(read_only OWNER_READ GROUP_READ WORLD_READ)
set(runnable OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(entry IN LISTS entries)
  get_filename_component(name "${entry}" NAME)
  file(READ "${entry}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")  # "\x7fELF"
    file(INSTALL "${entry}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${zm_program_dir}" PERMISSIONS ${runnable})
    if(CMAKE_INSTALL_DO_STRIP AND zm_strip)
      execute_process(COMMAND "${zm_strip}" "${prefix}/${zm_program_dir}/${name}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(RELATIVE_PATH target "/${zm_share_dir}" "/${zm_program_dir}/${name}")
    file(MAKE_DIRECTORY "${prefix}/${zm_share_dir}")
    file(CREATE_LINK "${target}" "${prefix}/${zm_share_dir}/${name}" SYMBOLIC)
    message(STATUS "Installing: ${prefix}/${zm_share_dir}/${name} -> ${target}")
  else()
    if(magic MATCHES "^2321")  # "#!"
      file(INSTALL "${entry}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${zm_share_dir}" PERMISSIONS ${runnable})
    else()
      file(INSTALL "${entry}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${zm_share_dir}" PERMISSIONS ${read_only})
    endif()
  endif()
endforeach()
