<?php $title = "Contact"; ?>
<html>
<body>
<!--mymenu start--><!--mymenu end-->
<form method="post"><input name="mail"></form>
</body>
</html>
