"""The maker's web host for the installer's runtime stage: runtime scripts by
id, mirror copies of runtime downloads, and the installers' error reports.

answers: what a request gets back; request: what the installer asks for;
containment: which file answers it, never one outside its folder;
script_check: which scripts may be served; reports: the JSON Lines record;
admission: the places of one client address; server: the connections.
Python standard library only.
"""
