// A shared library whose only content is its embedded resources.
