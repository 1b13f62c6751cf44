<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <!-- Every level calls the next one twice: 2^40 calls. -->
  <xsl:output method="text"/>
  <xsl:template match="/">
    <xsl:call-template name="f"><xsl:with-param name="n" select="40"/></xsl:call-template>
  </xsl:template>
  <xsl:template name="f">
    <xsl:param name="n"/>
    <xsl:if test="$n &gt; 0">
      <xsl:call-template name="f"><xsl:with-param name="n" select="$n - 1"/></xsl:call-template>
      <xsl:call-template name="f"><xsl:with-param name="n" select="$n - 1"/></xsl:call-template>
    </xsl:if>
    <xsl:text>x</xsl:text>
  </xsl:template>
</xsl:stylesheet>
